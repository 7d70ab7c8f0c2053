// vantoro-harness: see lib/harness.hpp.
#include "lib/harness.hpp"
#include "lib/setup.hpp"

// The harness runs to its end first, and its result is then handed to exit_process_now.
int main(int argc, char** argv) { vantoro::exit_process_now(vantoro::run_harness(argc, argv)); }
