#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests, plain or over TLS with
// certificates made at test time. One connection per request ("Connection: close").
#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvn_test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TlsIdentity {
    std::string certificate_pem;
    std::string key_pem;
};

// A certificate authority made fresh for a test, with an EC P-256 key.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& common_name);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& CertificatePem() const { return pem_; }
    // A server certificate signed by this authority for one subject alternative name,
    // written the OpenSSL way ("IP:127.0.0.1", "DNS:localhost").
    TlsIdentity Issue(const std::string& alt_name) const;

private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::string pem_;
};

struct TestHttpRequest {
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;

    bool HasHeader(const std::string& name) const;
    std::string Header(const std::string& name) const;  // first value, empty when absent
};

struct TestHttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    // Content-Length to announce instead of the body's own size.
    std::string announced_length;
    // Sends a body of this many bytes without a length and closes the connection after it.
    uint64_t stream_bytes = 0;
    // A pause after each 64 KiB piece of that body (the server's stop ends it early).
    int32_t stream_pause_ms = 0;
    // Sends nothing and keeps the connection open until the client leaves.
    bool stall = false;
};

class TestHttpServer {
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest&)>;

    // Listens on an ephemeral port of 127.0.0.1; TLS when an identity is given.
    explicit TestHttpServer(Handler handler, const TlsIdentity* tls = nullptr);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t port() const { return port_; }
    // Connections accepted so far, whether or not a request arrived on them.
    size_t Accepted() const;
    // Connections served to their end: answered, or left by the client.
    size_t Finished() const { return finished_; }
    // "http://127.0.0.1:<port>" or "https://..." followed by the path.
    std::string Url(const std::string& path) const;
    std::vector<TestHttpRequest> Requests() const;

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler handler_;
    SSL_CTX* tls_ = nullptr;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    struct Served {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Served> connections_;  // finished ones are joined as new ones come
    size_t accepted_ = 0;
    std::atomic<size_t> finished_{0};
    std::vector<TestHttpRequest> requests_;
};

}  // namespace tvn_test
