#pragma once
// The shared temp folder of the tests, for the test folders that name this
// folder on their include path.
#include "../../support/temp_dir.hpp"
