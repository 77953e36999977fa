#include "winhttp_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace tvn_test {
namespace {

// Turns a failed setup step into an exception that names the step.
void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// The string copies the memory BIO's buffer before the BIO is freed, because BIO_get_mem_data only
// points into that buffer.
std::string PemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

std::string PemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Written unencrypted: no cipher and no passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // The issuer and subject are passed as context so that "hash" and "keyid:always" can be
    // computed from their keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Require(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` valid from an hour ago for a day; self-signed when no issuer.
X509* MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key) {
    X509* cert = X509_new();
    // Version value 2 means an X.509 v3 certificate, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the 64-bit serial positive when it is encoded as an integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Backdating by an hour lets a client whose clock runs slightly behind still accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // For a self-signed certificate the issuer name is the certificate's own subject.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        // Only issued certificates get an authority key identifier, taken from the issuer's
        // subject key identifier, which MakeCertificate always adds.
        AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    }
    // Extensions added after this point invalidate the signature, so the authority constructor and
    // Issue sign again.
    Require(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Require(key != nullptr, "key generation");
    return key;
}

// Reads and writes one accepted connection, plain or TLS, giving up once the server stops.
class Connection {
public:
    // Owns neither the socket nor the SSL object; Serve frees both. The stop flag is held by
    // reference and must outlive the connection.
    Connection(int fd, SSL* ssl, const std::atomic<bool>& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

    // Returns -1 on stop or poll failure; otherwise the read result, where 0 or below means the
    // client closed or the read failed.
    long Read(char* buffer, size_t size) {
        if (!WaitReadable()) return -1;
        return ssl_ ? SSL_read(ssl_, buffer, static_cast<int>(size)) : recv(fd_, buffer, size, 0);
    }

    bool Write(std::string_view data) {
        while (!data.empty()) {
            long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                          : send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Whether the client has sent more or left, without waiting.
    bool PeerActive() {
        pollfd p{fd_, POLLIN, 0};
        // POLLIN is also reported at end of stream, so a client that closed counts as active.
        return poll(&p, 1, 0) > 0;
    }

private:
    bool WaitReadable() {
        // Bytes already decrypted inside the SSL object do not show on the socket, so polling
        // alone could wait forever.
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        pollfd p{fd_, POLLIN, 0};
        while (!stop_) {
            // 20 ms slices let a stop request take effect within about 20 ms.
            int r = poll(&p, 1, 20);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    int fd_;
    SSL* ssl_;
    const std::atomic<bool>& stop_;
};

bool ReadRequest(Connection& conn, TestHttpRequest& request) {
    std::string data;
    char buffer[16384];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        long n = conn.Read(buffer, sizeof(buffer));
        // The size check runs before the append, so the head can grow to about 1 MiB plus one 16
        // KiB read before the request is rejected.
        if (n <= 0 || data.size() > (1u << 20)) return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    std::string_view head(data.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    request.method = request_line.substr(0, sp1);
    // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, giving method "GET" and target "/a".
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // The last header line has no CRLF because the head ends before the blank line. Lines without
    // a colon are skipped, and duplicate names are kept in order.
    while (line_end != std::string_view::npos) {
        size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                        : line_end - start);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // A missing or non-numeric Content-Length gives 0, so the body is whatever arrived with the
    // head. Chunked bodies are not decoded.
    size_t length = std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10);
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        long n = conn.Read(buffer, sizeof(buffer));
        if (n <= 0) return false;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Sleeps for `ms`, or less once the server stops or the client leaves; false then.
bool Pause(Connection& conn, int32_t ms, const std::atomic<bool>& stop) {
    // Checks run every 10 ms, so the wait rounds up to a multiple of 10; a value of 0 or less
    // returns true at once.
    for (int32_t slept = 0; slept < ms; slept += 10) {
        if (stop || conn.PeerActive()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void WriteResponse(Connection& conn, const TestHttpRequest& request, const TestHttpResponse& response,
                   const std::atomic<bool>& stop) {
    // A stalled response sends nothing and drains input until the client leaves or the server
    // stops.
    if (response.stall) {
        char buffer[256];
        while (conn.Read(buffer, sizeof(buffer)) > 0) {
        }
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Test\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // announced_length can differ from the real body. A streamed response without it gets no
    // length, so the client sees its end only when the connection closes.
    if (!response.announced_length.empty()) {
        head += "Content-Length: " + response.announced_length + "\r\n";
    } else if (response.stream_bytes == 0) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // A HEAD request gets the head only.
    if (!conn.Write(head) || request.method == "HEAD") return;
    if (!conn.Write(response.body)) return;
    std::string piece(65536, 'x');
    // Streamed bytes follow the body in 'x' chunks of up to 64 KiB. For example, 100000 bytes go
    // out as 65536 and then 34464, with a pause after each chunk.
    for (uint64_t left = response.stream_bytes; left > 0;) {
        size_t n = left < piece.size() ? static_cast<size_t>(left) : piece.size();
        if (!conn.Write(std::string_view(piece.data(), n)) || !Pause(conn, response.stream_pause_ms, stop)) return;
        left -= n;
    }
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) {
    key_ = NewKey();
    cert_ = MakeCertificate(key_, common_name, nullptr, nullptr);
    // The authority is marked as a CA with certificate-signing usage, then re-signed because these
    // extensions were added after MakeCertificate signed it.
    AddExtension(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    Require(X509_sign(cert_, key_, EVP_sha256()) > 0, "signing");
    pem_ = PemOf(cert_);
}

TestCertificateAuthority::~TestCertificateAuthority() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

TlsIdentity TestCertificateAuthority::Issue(const std::string& alt_name) const {
    EVP_PKEY* key = NewKey();
    X509* cert = MakeCertificate(key, "test server", cert_, key_);
    AddExtension(cert, cert_, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert, cert_, NID_subject_alt_name, alt_name);
    AddExtension(cert, cert_, NID_ext_key_usage, "serverAuth");
    Require(X509_sign(cert, key_, EVP_sha256()) > 0, "signing");
    // Both are copied out as PEM, so the returned identity holds no OpenSSL objects.
    TlsIdentity identity{PemOf(cert), PemOf(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

bool TestHttpRequest::HasHeader(const std::string& name) const {
    for (const auto& header : headers) {
        // Names match case-insensitively, and the first match wins.
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

std::string TestHttpRequest::Header(const std::string& name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
    }
    // An absent header and an empty value both give an empty string; use HasHeader to tell them
    // apart.
    return {};
}

TestHttpServer::TestHttpServer(Handler handler, const TlsIdentity* tls) : handler_(std::move(handler)) {
    signal(SIGPIPE, SIG_IGN);  // a client that leaves early must not end the test program
    if (tls) {
        tls_ = SSL_CTX_new(TLS_server_method());
        // The read-only BIOs point into the identity's strings, which are only parsed within this
        // constructor.
        BIO* cert_bio = BIO_new_mem_buf(tls->certificate_pem.data(), static_cast<int>(tls->certificate_pem.size()));
        BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        Require(tls_ && cert && key && SSL_CTX_use_certificate(tls_, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(tls_, key) == 1,
                "TLS identity");
        // The context takes its own references, so the parsed copies are freed here.
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, which getsockname then reads back into
    // port_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    Require(listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                listen(listen_fd_, 64) == 0 &&
                getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
            "listening socket");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    stop_ = true;
    // The acceptor is joined first so connections_ stops growing before the remaining threads are
    // joined without the lock.
    acceptor_.join();
    for (Served& served : connections_) served.thread.join();
    close(listen_fd_);
    SSL_CTX_free(tls_);
}

std::string TestHttpServer::Url(const std::string& path) const {
    // The host is the literal loopback address the socket binds to, so a TLS certificate must name
    // that IP.
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

size_t TestHttpServer::Accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

std::vector<TestHttpRequest> TestHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestHttpServer::AcceptLoop() {
    pollfd p{listen_fd_, POLLIN, 0};
    while (!stop_) {
        // A timeout or error loops back to recheck stop_.
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        ++accepted_;
        // Finished threads are reaped on each accept to keep the list short. The flag is set as
        // each thread's last step, so these joins return quickly.
        std::erase_if(connections_, [](Served& served) {
            if (!*served.finished) return false;
            served.thread.join();
            return true;
        });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, fd, finished] {
                                    Serve(fd);
                                    ++finished_;
                                    *finished = true;
                                }),
                                finished});
    }
}

void TestHttpServer::Serve(int fd) {
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        // A failed handshake is counted in accepted_ but records no request.
        if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
            ERR_clear_error();
            SSL_free(ssl);
            close(fd);
            return;
        }
    }
    Connection conn(fd, ssl, stop_);
    TestHttpRequest request;
    if (ReadRequest(conn, request)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The request is recorded before the handler runs, so it is visible even if writing
            // the response fails.
            requests_.push_back(request);
        }
        WriteResponse(conn, request, handler_(request), stop_);
    }
    if (ssl) {
        // Sends close_notify once without waiting for the client's reply.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    close(fd);
}

}  // namespace tvn_test
