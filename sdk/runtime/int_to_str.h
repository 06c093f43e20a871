#pragma once
#include <string>

// Decimal text of an integer ("%d").
std::string IntToStr(int value);
