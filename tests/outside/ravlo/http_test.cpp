#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/optional/optional_io.hpp>

#include <ravlo/ravlo.h>

#include <test_tls/HttpServer.h>
#include <test_tls/Listener.h>

#include "run_in_thread.h"

using namespace std::chrono_literals;
using boost::posix_time::milliseconds;
using ravlo::http::Method;
using ravlo::http::Request;
using ravlo::http::RequestError;
using ravlo::http::StatusCode;

namespace {

std::string url(std::uint16_t port, std::string const& path = "/users") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

Request::Configuration configuration() {
  Request::Configuration c;
  c.timeout = boost::posix_time::seconds(5);
  c.header_add("User-Agent", "Pelorin/0.9.44 (OS X)");
  return c;
}

// Posts the body and waits; gives the error text, or "" on success.
std::string post(std::string const& address, std::string const& body, Request::Configuration const& config,
                 boost::optional<StatusCode>* status = nullptr) {
  Request request(address, Method::POST, "application/json", config);
  request << body;
  try {
    ravlo::wait(request);
    return "";
  } catch (RequestError const& error) {
    if (status) *status = error.status();
    return error.what();
  }
}

}  // namespace

TEST(RavloRequest, postsWithKeepAliveOverOneConnection) {
  test_tls::HttpServer collector;
  run_in_thread([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(post(url(collector.port()), "{\"n\":" + std::to_string(i) + "}\n", configuration()), "");
  });
  auto const exchanges = collector.exchanges();
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(collector.connections(), 1);
  auto const& first = exchanges.front();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/users");
  EXPECT_EQ(first.body, "{\"n\":0}\n");
  EXPECT_EQ(first.headers.at("host"), "127.0.0.1:" + std::to_string(collector.port()));
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(first.headers.at("user-agent"), "Pelorin/0.9.44 (OS X)");
  EXPECT_EQ(first.headers.at("content-length"), "8");
  EXPECT_EQ(exchanges.back().body, "{\"n\":2}\n");
}

TEST(RavloRequest, failsOnAnotherStatusASlowAnswerAndNoAnswer) {
  test_tls::HttpServer collector([](test_tls::HttpExchange const& exchange) {
    if (exchange.target == "/error") return test_tls::HttpReply{500, "broken"};
    if (exchange.target == "/slow") return test_tls::HttpReply{200, "", 400ms};
    if (exchange.target == "/never") return test_tls::HttpReply{200, "", 0ms, false};
    return test_tls::HttpReply{};
  });
  run_in_thread([&] {
    boost::optional<StatusCode> status;
    auto error = post(url(collector.port(), "/error"), "{}", configuration(), &status);
    EXPECT_NE(error.find("500"), std::string::npos) << error;
    EXPECT_EQ(status, StatusCode::internal_server_error);

    auto slow = configuration();
    slow.timeout = milliseconds(100);
    auto const start = std::chrono::steady_clock::now();
    error = post(url(collector.port(), "/slow"), "{}", slow);
    EXPECT_NE(error.find("no answer within"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);

    auto stalled = configuration();
    stalled.stall_timeout = milliseconds(100);
    error = post(url(collector.port(), "/never"), "{}", stalled);
    EXPECT_NE(error.find("no progress within"), std::string::npos) << error;

    // An expected status other than 200.
    auto expecting = configuration();
    expecting.expected_status = StatusCode::internal_server_error;
    EXPECT_EQ(post(url(collector.port(), "/error"), "{}", expecting), "");
    // The server is still fine after all that.
    EXPECT_EQ(post(url(collector.port()), "{}", configuration()), "");
  });
}

// A kept-alive connection that the server resets after reading a whole request: the request may
// have taken effect, so a POST fails instead of reaching the server a second time, while an
// idempotent request is sent again on a new connection.
TEST(RavloRequest, resetAfterTheRequestWasReadRetriesOnlyIdempotentMethods) {
  for (auto method : {Method::POST, Method::PUT}) {
    SCOPED_TRACE(method == Method::POST ? "POST" : "PUT");
    test_tls::HttpServer collector([](test_tls::HttpExchange const& exchange) {
      if (exchange.target == "/reset" && exchange.connection == 1)
        return test_tls::HttpReply{200, "", 0ms, false, false, true};
      return test_tls::HttpReply{};
    });
    std::string outcome = "not run";
    run_in_thread([&] {
      auto const send = [&](std::string const& path) {
        Request request(url(collector.port(), path), method, "application/json", configuration());
        request << "{\"event\":1}\n";
        try {
          ravlo::wait(request);
          return std::string();
        } catch (RequestError const& error) {
          return std::string(error.what());
        }
      };
      EXPECT_EQ(send("/first"), "");
      outcome = send("/reset");
    });
    auto const exchanges = collector.exchanges();
    if (method == Method::POST) {
      EXPECT_NE(outcome.find("unable to read the answer"), std::string::npos) << outcome;
      EXPECT_EQ(exchanges.size(), 2u);
      EXPECT_EQ(collector.connections(), 1);
    } else {
      EXPECT_EQ(outcome, "");
      ASSERT_EQ(exchanges.size(), 3u);
      EXPECT_EQ(exchanges.back().connection, 2);
    }
  }
}

TEST(RavloRequest, failsWhenNothingListens) {
  std::uint16_t port = 0;
  {
    test_tls::Listener closed([](int) {}, 1ms, 0);
    port = closed.port();
  }
  run_in_thread([&] {
    auto const error = post(url(port), "{}", configuration());
    EXPECT_NE(error.find("unable to connect"), std::string::npos) << error;
  });
}

TEST(RavloRequest, refusesMalformedUrls) {
  for (char const* bad : {"https://127.0.0.1/x", "ftp://127.0.0.1/", "http://user:pw@127.0.0.1/",
                          "http://127.0.0.1:port/", "http://127.0.0.1:99999/", "http://a b/", "http:///path",
                          "http://host/x?y=a\nb", "127.0.0.1:80/users"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Request(bad, Method::POST, "application/json", configuration()), RequestError);
  }
  EXPECT_NO_THROW(Request("HTTP://[::1]:8080", Method::GET, "", configuration()));
}

TEST(RavloRequest, goesThroughAnHttpProxyWithBasicAuthentication) {
  test_tls::HttpServer collector;
  test_tls::HttpProxy proxy("metrics", "s3cret");
  run_in_thread([&] {
    auto config = configuration();
    config.proxy = ravlo::network::Proxy(ravlo::network::ProxyType::HTTP, "127.0.0.1", proxy.port(),
                                         "metrics", "s3cret");
    EXPECT_EQ(post(url(collector.port(), "/ui"), "{\"event\":\"x\"}\n", config), "");

    config.proxy->password = "wrong";
    boost::optional<StatusCode> status;
    auto const error = post(url(collector.port(), "/ui"), "{}", config, &status);
    EXPECT_EQ(status, StatusCode::proxy_authentication_required) << error;
    EXPECT_EQ(error.find("wrong"), std::string::npos) << "the password leaked: " << error;
  });
  auto const seen = proxy.exchanges();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, url(collector.port(), "/ui"));
  EXPECT_EQ(seen[0].headers.at("proxy-authorization"), "Basic bWV0cmljczpzM2NyZXQ=");
  auto const delivered = collector.exchanges();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].target, "/ui");
  EXPECT_EQ(delivered[0].body, "{\"event\":\"x\"}\n");
  EXPECT_EQ(delivered[0].headers.count("proxy-authorization"), 0u);
}

TEST(RavloRequest, refusesOtherProxyKindsAndNeverPrintsThePassword) {
  run_in_thread([] {
    for (auto type : {ravlo::network::ProxyType::HTTPS, ravlo::network::ProxyType::SOCKS}) {
      auto config = configuration();
      config.proxy = ravlo::network::Proxy(type, "127.0.0.1", 3128, "user", "hunter2");
      auto const error = post(url(9), "{}", config);
      EXPECT_NE(error.find("proxies are not supported"), std::string::npos) << error;
      EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // A default proxy is no proxy at all.
    test_tls::HttpServer collector;
    auto config = configuration();
    config.proxy = ravlo::network::Proxy();
    EXPECT_EQ(post(url(collector.port()), "{}", config), "");
  });
  std::ostringstream printed;
  printed << ravlo::network::Proxy(ravlo::network::ProxyType::HTTP, "proxy.lan", 3128, "u", "pw") << ' '
          << ravlo::network::ProxyType::SOCKS << ' ' << ravlo::network::Proxy();
  EXPECT_EQ(printed.str(), "HTTP proxy proxy.lan:3128 (u) SOCKS no proxy");
}

TEST(RavloRequest, terminationEndsAPendingRequestWithoutARequestError) {
  test_tls::HttpServer collector([](test_tls::HttpExchange const&) {
    return test_tls::HttpReply{200, "", 0ms, false};
  });
  run_in_thread([&] {
    bool request_error = false;
    ravlo::Thread poster("poster", [&] {
      try {
        post(url(collector.port()), "{}", configuration());
      } catch (RequestError const&) {
        request_error = true;
      }
    });
    ravlo::sleep(milliseconds(30));
    poster.terminate_now();
    EXPECT_TRUE(poster.terminated());
    EXPECT_FALSE(request_error);
  });
}
