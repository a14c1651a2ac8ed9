#pragma once
#include "model/QXFileManager.h"

#include <QImage>

#include <string>

// The picture store's image reading (decoding needs the toolkit).
class QXFileManagerUI {
public:
    // The image of the key's local file; a null image when there is none, the key is refused
    // or the bytes are no image.
    static QImage searchImageToObjectKey(const std::string& key) {
        auto bytes = QXFileManager::fileManager()->searchObjectDataToObjectKey(key);
        if (!bytes) return {};
        QImage image;
        image.loadFromData(bytes->data(), static_cast<int>(bytes->size()));
        return image;
    }
};
