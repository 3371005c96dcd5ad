// The HTTP responses of the observer's server: Boost.Beast's names as the server's files use
// them, the headers every response carries, and a plain-text answer.
#pragma once

#include <utility>  // before Asio, whose headers use std::exchange without including it

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <string>

namespace tintcheck::tool {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Response = http::response<http::string_body>;

// Everything but the page: nothing may run, nothing may embed it.
inline constexpr const char* kDataPolicy = "default-src 'none'; frame-ancestors 'none'";

// A fresh random token for the page's security policy.
std::string Nonce();

void CommonHeaders(Response& response, const std::string& policy);

Response Plain(http::status status, unsigned version, const std::string& text);

}  // namespace tintcheck::tool
