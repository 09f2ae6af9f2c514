#pragma once

#include <string>

namespace zentavo::test {

// An ING export (Latin-1, as the bank writes it) with `rows` debits of 1, 2, 3 ... euros whose
// payee is `payee` and whose purpose is "Einkauf <payee> <row>".
std::string ing_export(int rows, const std::string& payee);

}  // namespace zentavo::test
