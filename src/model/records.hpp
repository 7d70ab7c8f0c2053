#pragma once
// Every record with its JSON form, in one include.
#include "model/bytes_argument.hpp"
#include "model/canvas.hpp"
#include "model/catalog.hpp"
#include "model/generator_card_params.hpp"
#include "model/json_reader.hpp"
#include "model/json_writer.hpp"
#include "model/library.hpp"
#include "model/payloads.hpp"
#include "model/seed.hpp"
#include "model/settings.hpp"
