// Imports that nothing loaded defines: a function with a floating-point result, one with an
// integer result, and a data object (read through its address).
extern double ghost_scale(double x);
extern int ghost_count(int x);
extern const long ghost_table[8];

// The result's bits, so that the caller sees D0 in X0.
unsigned long call_ghost_scale_bits(double x) {
    union {
        double d;
        unsigned long bits;
    } v = {ghost_scale(x)};
    return v.bits;
}
int call_ghost_count(int x) { return ghost_count(x); }
long read_ghost_table(int i) { return ghost_table[i]; }
unsigned long ghost_table_address(void) { return (unsigned long)ghost_table; }
