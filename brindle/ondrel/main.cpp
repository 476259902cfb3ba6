// The host program of the engine: one command per process.
#include "brindle/drivery.hpp"

int main(int argc, char** argv) {
    brindle::drivery::set_process_arguments(argc, argv);
    return brindle::drivery::main();
}
