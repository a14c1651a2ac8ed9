#pragma once
#include <string>

// Texts of the "NetClient" string table. No translations ship, so every key answers itself.
inline std::string NetLocalizedString(const std::string& key) {
    return key;
}
