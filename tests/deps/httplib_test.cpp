#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

namespace {

TEST(DepsHttplib, ServesAndFetchesOnLoopback) {
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request &, httplib::Response &res) { res.set_content("pong", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get("/ping");
    server.stop();
    serving.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "pong");
}

}  // namespace
