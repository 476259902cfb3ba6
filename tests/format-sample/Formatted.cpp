// Passes: as clang-format writes it.
int formatted(int a, int b) {
    return a + b;
}
