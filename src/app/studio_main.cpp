// vantoro-studio: the desktop application.
#include "app/studio_app.hpp"

int main(int argc, char** argv) { vantoro::run(argc, argv); }
