// A library the loader tests link against but never load: its names stay unresolved, with
// the symbol types its definitions give them.
double ghost_scale(double x) { return x * 2.0; }
int ghost_count(int x) { return x + 1; }
const long ghost_table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
