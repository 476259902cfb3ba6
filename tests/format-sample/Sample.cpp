// Flagged: not as clang-format writes it.
int sample( int a,int b ){return a+b;}
