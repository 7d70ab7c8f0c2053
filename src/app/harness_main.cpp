// vantoro-harness: see app/harness.hpp.
#include "app/harness.hpp"
#include "app/setup.hpp"

// Passes the harness's exit code on without running static destructors.
int main(int argc, char** argv) { vantoro::exit_process_now(vantoro::run_harness(argc, argv)); }
