/*
 * Builds the pieces of the server's HTTP answers: random nonces, the headers each response sets,
 * and plain-text replies.
 */
#include "serve/http_response.h"

#include <random>

namespace tintcheck::tool {

std::string Nonce() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string nonce;
    // Draws 22 characters from the 62 letters and digits, using a per-thread generator seeded once
    // from random_device.
    for (int i = 0; i < 22; ++i) nonce += kDigits[random() % 62];
    return nonce;
}

void CommonHeaders(Response& response, const std::string& policy) {
    response.set(http::field::server, "tintcheck");
    response.set("Content-Security-Policy", policy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
}

Response Plain(http::status status, unsigned version, const std::string& text) {
    Response response{status, version};
    CommonHeaders(response, kDataPolicy);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
    // prepare_payload sets Content-Length from the body just assigned.
    response.prepare_payload();
    return response;
}

}  // namespace tintcheck::tool
