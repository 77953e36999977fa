#pragma once
// The host's "C" locale. Everything the library formats or parses for the guest uses it,
// whatever locale the host process itself is in.

#include <locale.h>

inline locale_t HostCLocale() {
    static const locale_t s_c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return s_c_locale;
}

// Puts the calling thread in the "C" locale for the lifetime of the object.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(uselocale(HostCLocale())) {}
    ~ScopedCLocale() { uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};
