#pragma once
// The serial number and order ID of the machine identity in its one form: "year-aa/bb" or "year/bb".
#include <string>

// 0 when the text is already in its form, 1 when it was rewritten, 2 when it is not recognised (then
// it is left unchanged).
int NormaliseOrderNumber(std::string& text);
