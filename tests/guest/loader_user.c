// Second library of the loader tests: imports bound to host functions, to the first
// library's exports, to nothing (unresolved-call stubs) and weakly to nothing.
extern int host_add(int a, int b);
extern int base_value(void);
extern int base_counter;
extern int missing_fn(int a, int b, int c);
extern int weak_missing(void) __attribute__((weak));
extern void host_record(int value);

int shared_name(void) { return 2; }

__attribute__((noinline)) int overridden(void) { return 5; }

// References through data, so that the import goes through a symbolic data relocation.
int (*volatile overridden_ptr)(void) = overridden;
int (*volatile missing_ptr)(int, int, int) = missing_fn;

int call_host_add(int a, int b) { return host_add(a, b); }
int call_base(void) { return base_value() + base_counter; }
int call_missing(void) { return missing_fn(7, 8, 9); }
int call_missing_ptr(void) { return missing_ptr(7, 8, 9); }
unsigned long weak_address(void) { return (unsigned long)&weak_missing; }
unsigned long missing_address_plt(void) { return (unsigned long)missing_ptr; }
int call_overridden(void) { return overridden_ptr(); }

__attribute__((constructor)) static void init_user(void) { host_record(21); }
