#include "SimModel.h"

#include <cctype>

namespace qx::sim {

std::vector<std::string> tokensIn(const std::string& text) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != 't' || !std::isdigit(static_cast<unsigned char>(text[i + 1]))) continue;
        std::size_t end = i + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end < text.size() && text[end] == 'z') tokens.push_back(text.substr(i, end + 1 - i));
        i = end;
    }
    return tokens;
}

void SimModel::replaced(const std::string& text) {
    for (const auto& token : tokensIn(text))
        required.erase(token);
}

} // namespace qx::sim
