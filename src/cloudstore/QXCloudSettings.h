#pragma once
#include <string>

// Where the picture store keeps pictures and with which key pair. The endpoint is first the
// user defaults' argument domain ("qxnotes -ObjectStoreEndpoint URL", this run only), then the
// environment; the rest is read from the environment,
// defaulting to the local object store of the demo run (`qx-objectstore --port 9000`) and the
// picture bucket's own pair:
//   QX_OBJECTSTORE_ENDPOINT       "http://cn-local.cs.localhost:9000"
//   QX_PICTURE_BUCKET             "vorlanejotpads"
//   QX_PICTURE_ACCESS_KEY_ID      the bucket's access-key id
//   QX_PICTURE_ACCESS_KEY_SECRET  the bucket's access-key secret
struct QXCloudSettings {
    std::string endpoint;
    std::string bucket;
    std::string accessKeyId;
    std::string accessKeySecret;

    static constexpr const char* kEndpointArgumentKey = "ObjectStoreEndpoint";

    static QXCloudSettings fromEnvironment();
};
