#include "SimModel.h"

#include <algorithm>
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

bool SimModel::mayNotHaveSeen(const std::string& client, const std::string& restorer,
                              int step) const {
    const auto pushes = pushedAt.find(restorer);
    if (pushes == pushedAt.end()) return true;
    const auto sent = std::lower_bound(pushes->second.begin(), pushes->second.end(), step);
    if (sent == pushes->second.end()) return true;
    const auto pulled = pulledAt.find(client);
    return pulled == pulledAt.end() || pulled->second < *sent;
}

} // namespace qx::sim
