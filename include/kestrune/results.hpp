// Conversions of results into Python objects; failures take the call-failed path.
#pragma once

#include <string_view>

#include "kestrune/key_bytes.hpp"
#include "kestrune/ref.hpp"

namespace kestrune {

Ref list_from_key(const KeyBytes& key);
Ref tuple_from_keys(const KeyBytes& first, const KeyBytes& second);
Ref tuple_from_texts(std::string_view first, std::string_view second);

}  // namespace kestrune
