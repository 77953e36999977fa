// glibc's answers to the cases of bionic_formatted.c, printed one per line for the tests:
//   P|W|S <case> <form> <result> <output as hex>
// printf and swprintf print their text (nothing when they failed), scanf its twelve slots.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int printf_case_count(void);
int printf_case(int index, int form, char* buf, size_t n);
int wide_case_count(void);
int wide_case(int index, int form, uint32_t* buf, size_t n);
int scan_case_count(void);
int scan_case(int index, int form);
const unsigned char* scan_slots(void);

static void PrintHex(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

int main(void) {
    static char text[8192];
    static uint32_t wide[1024];
    for (int i = 0; i < printf_case_count(); ++i) {
        for (int form = 0; form < 3; ++form) {
            int r = printf_case(i, form, text, sizeof(text));
            printf("P %d %d %d ", i, form, r);
            PrintHex((const unsigned char*)text, r > 0 ? (size_t)r : 0);
        }
    }
    for (int i = 0; i < wide_case_count(); ++i) {
        for (int form = 0; form < 2; ++form) {
            int r = wide_case(i, form, wide, 1024);
            printf("W %d %d %d ", i, form, r);
            PrintHex((const unsigned char*)wide, r > 0 ? 4 * (size_t)r : 0);
        }
    }
    for (int i = 0; i < scan_case_count(); ++i) {
        for (int form = 0; form < 3; ++form) {
            int r = scan_case(i, form);
            printf("S %d %d %d ", i, form, r);
            PrintHex(scan_slots(), 12 * 48);
        }
    }
    return 0;
}
