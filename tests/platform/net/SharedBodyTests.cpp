// A request's body is shared by the request's copies and the task that sends it, never copied.
#include "platform/net/URLSession.h"

#include <gtest/gtest.h>

using namespace qx;

// A body's bytes have one address however many requests and tasks hold it, so these tests take the
// address of the first body and compare later holders with it. The second test checks the plain
// Data view and value equality, which is separate from sharing.
TEST(SharedBody, CopiesOfARequestAndItsTaskHoldTheSameBytes) {
    URLRequest request(URL::parse("http://127.0.0.1:9/upload"));
    request.httpMethod = "PUT";
    // 1 << 20 is 1,048,576 bytes, all 'b'.
    request.httpBody = dataFromString(std::string(1 << 20, 'b'));
    const std::uint8_t* bytes = request.httpBody->data();
    URLRequest copy = request;
    EXPECT_EQ(copy.httpBody->data(), bytes);
    EXPECT_TRUE(copy.httpBody->sharesBytesWith(*request.httpBody));

    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      std::weak_ptr<URLSessionDelegate>(), nullptr);
    auto task = session->dataTaskWithRequest(request);
    EXPECT_EQ(task->originalRequest().httpBody->data(), bytes);
    EXPECT_EQ(task->currentRequest().httpBody->data(), bytes);
    // Copies the holder, not the bytes, so the upload task must still report the first address.
    const SharedBody shared = *request.httpBody;
    auto upload = session->uploadTaskWithRequest(URLRequest(request.url), shared);
    EXPECT_EQ(upload->originalRequest().httpBody->data(), bytes);
    session->invalidateAndCancel();
}

TEST(SharedBody, ReadsAsTheDataItHolds) {
    SharedBody none;
    EXPECT_TRUE(none.empty());
    SharedBody text(dataFromString("abc"));
    const Data& asData = text;
    EXPECT_EQ(stringFromData(asData), "abc");
    EXPECT_EQ(text.size(), 3u);
    EXPECT_TRUE(text == SharedBody(dataFromString("abc")));
    // Equal contents in two separate buffers: equality holds while sharing does not.
    EXPECT_FALSE(text.sharesBytesWith(SharedBody(dataFromString("abc"))));
}
