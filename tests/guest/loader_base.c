// First library of the loader tests: exports used by the second one, and initialisers.
extern void host_record(int value);

int base_counter = 3;

int base_value(void) { return 40; }

int shared_name(void) { return 1; }

__attribute__((constructor(101))) static void init_first(void) { host_record(11); }
__attribute__((constructor(102))) static void init_second(void) { host_record(12); }

// Empty slots of the init array are passed over.
__attribute__((used, section(".init_array"))) static const void* const empty_slots[] = {(void*)0, (void*)-1};

__attribute__((constructor)) static void init_third(void) { host_record(13); }
