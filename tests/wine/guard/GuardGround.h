#pragma once
#include <string>

// guard_watched own-ground DIR JOURNAL TEMP (GuardGround.cpp).
int AttackOwnGround(const std::string& dir, const std::string& journal, const std::string& temp);
