#include "app/entry.h"

// Passes the raw arguments to Entry::main, whose result becomes the exit status.
int main(int argc, char** argv) {
    return quorel::Entry::main(argc, argv);
}
