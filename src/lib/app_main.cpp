// vantoro-studio: the desktop application.
#include "lib/shell_app.hpp"

int main(int argc, char** argv) { vantoro::run(argc, argv); }
