/*
 * Serves one accepted TCP connection with Beast, one request at a time. Read starts a fresh parser
 * with the server's limits and an idle deadline. OnHeader vets the header (Transfer-Encoding, Host
 * count, allowed Host, per-client connection share) before the body is read. OnRead turns read
 * errors into statuses and routes the request, and Reply writes the answer and loops back to Read
 * while keep-alive holds. Each pending handler holds a shared_ptr to the Connection, and its
 * Counted and CountedFrom members count it for as long as it lives; once /events takes the stream
 * over, Close leaves the stream alone.
 */
#include "serve/connection.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serve/counted.h"
#include "serve/endpoint_documents.h"
#include "serve/event_stream.h"
#include "serve/http_server.h"
#include "serve/router.h"
#include "serve/serve_page.h"

namespace tintcheck::tool {

namespace {

// One connection: requests read with bounded headers and body, answered in turn.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // mCounted counts the connection for its whole life. A peer that is not a trusted proxy counts
    // among its own source at once; a trusted proxy's connection is counted only once a request
    // names its client.
    Connection(tcp::socket socket, const Source& peer, HttpServer& server)
        : mStream(std::move(socket)),
          mServer(server),
          mPeer(peer),
          mSource(peer),
          mCounted(server.connections) {
        if (!server.Proxies().Trusts(peer)) mCountedFrom.emplace(server.sources, peer);
    }

    void Read() {
        // A Beast parser handles one message, so each request gets a new one, and its limits are
        // set before any read.
        mParser.emplace();
        mParser->header_limit(static_cast<std::uint32_t>(mServer.Limits().headerBytes));
        mParser->body_limit(mServer.Limits().bodyBytes);
        // The deadline is set once here and is not renewed before the body read, so it bounds the
        // header and the body together.
        mStream.expires_after(std::chrono::seconds(mServer.Limits().idleSeconds));
        // The captured self keeps the Connection alive until the handler runs.
        http::async_read_header(mStream, mBuffer, *mParser, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->Guarded([&] { self->OnHeader(error); });
        });
    }

private:
    template <class Step>
    void Guarded(const Step& step) {
        // Every handler's step goes through the server's Guarded, with Close handed over as its
        // second action.
        HttpServer::Guarded(step, [this] { Close(); });
    }

    void OnHeader(beast::error_code error) {
        // Errors while reading the header (size limits, end of stream, timeout) share OnRead's
        // mapping to answers.
        if (error) return OnRead(error);
        const auto& header = mParser->get();
        // The body's end must be unambiguous: a proxy in front may read Transfer-Encoding
        // otherwise, and the rest would pass for a request of its own.
        if (header.count(http::field::transfer_encoding) > 0) {
            // Each refusal here replies without keep-alive, so the connection closes and nothing
            // after this header is read as a request.
            return Reply(Plain(http::status::bad_request, header.version(), "Transfer-Encoding is not taken\n"), false);
        }
        // Two Hosts name two servers (RFC 9112, 3.2): whichever one a proxy in front went by,
        // the other must not be the one this server checks.
        if (header.count(http::field::host) > 1) {
            return Reply(Plain(http::status::bad_request, header.version(), "More than one Host\n"), false);
        }
        // The Host field is empty when absent; Allows judges that together with the local address.
        const std::string_view host(header[http::field::host].data(), header[http::field::host].size());
        beast::error_code ignored;
        // This is the address the client reached, so a Host naming the literal address can be
        // checked against it; an error leaves a default address.
        const auto local = mStream.socket().local_endpoint(ignored).address().to_string();
        if (!mServer.Hosts().Allows(host, local)) {
            return Reply(Plain(http::status::misdirected_request, header.version(), "Not a name of this server\n"),
                         false);
        }
        if (!CountAsClient(header)) {
            return Reply(Plain(http::status::service_unavailable, header.version(), "Too many connections from this client\n"),
                         false);
        }
        // A request without a body is complete after its header, so it goes straight to OnRead
        // with no error.
        if (mParser->is_done()) return OnRead({});
        http::async_read(mStream, mBuffer, *mParser, [self = shared_from_this()](beast::error_code readError, std::size_t) {
            self->Guarded([&] { self->OnRead(readError); });
        });
    }

    // A trusted proxy's connection counts among its client's, which each request names anew (a
    // proxy may send the requests of several clients on one connection); false when that client
    // holds its share already.
    template <class Header>
    bool CountAsClient(const Header& header) {
        // A peer that is not a trusted proxy was counted under its own source in the constructor.
        if (!mServer.Proxies().Trusts(mPeer)) return true;
        std::string forwardedFor;
        // Several X-Forwarded-For fields are joined with commas, as one combined field would read:
        // "a" then "b, c" gives "a,b, c".
        const auto [first, last] = header.equal_range("X-Forwarded-For");
        for (auto field = first; field != last; ++field) {
            if (!forwardedFor.empty()) forwardedFor += ',';
            forwardedFor.append(field->value().data(), field->value().size());
        }
        const Source client = mServer.Proxies().ClientOf(mPeer, forwardedFor);
        // Another request from the same client keeps the share it already holds.
        if (mCountedFrom && client == mSource) return true;
        // The old count is dropped before the room check, so the new client's share does not
        // include it; when there is no room, the connection is left counted under no source and
        // closes.
        mCountedFrom.reset();
        if (!mServer.HasRoomFor(client)) return false;
        // mSource follows the client so that a later event stream counts under it too.
        mSource = client;
        mCountedFrom.emplace(mServer.sources, client);
        return true;
    }

    void OnRead(beast::error_code error) {
        // The request was not parsed fully, so these answers use HTTP/1.1 rather than its version,
        // and the connection closes.
        if (error == http::error::header_limit)
            return Reply(Plain(http::status::request_header_fields_too_large, 11, "Request header fields too large\n"),
                         false);
        if (error == http::error::body_limit)
            return Reply(Plain(http::status::payload_too_large, 11, "Payload too large\n"), false);
        // End of stream and the idle timeout close the connection without an answer.
        if (error == http::error::end_of_stream || error == beast::error::timeout) return Close();
        if (error) return Reply(Plain(http::status::bad_request, 11, "Bad request\n"), false);
        const auto request = mParser->release();
        const Route route = RouteOf(std::string_view(request.target().data(), request.target().size()));
        // HEAD is routed like GET; Reply drops its body.
        const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
        if (route == Route::None)
            return Reply(Plain(http::status::not_found, request.version(), "Not found\n"), request,
                         request.keep_alive());
        if (!get) {
            Response response = Plain(http::status::method_not_allowed, request.version(), "Method not allowed\n");
            response.set(http::field::allow, "GET, HEAD");
            return Reply(std::move(response), request, request.keep_alive());
        }
        // Only a GET of /events becomes a stream; a HEAD gets Answer's empty event-stream headers.
        if (route == Route::Events && request.method() == http::verb::get) return StartEvents(request.version());
        Reply(Answer(route, request.version()), request, request.keep_alive());
    }

    // The answer to GET or HEAD of a route that exists (HEAD only, for /events).
    Response Answer(Route route, unsigned version) {
        // The snapshot is taken once, so every part of one answer comes from the same state.
        const auto latest = mServer.Latest();
        switch (route) {
            case Route::Page: return Page(version);
            case Route::MembersJson: {
                Response response = Plain(http::status::ok, version, latest->MembersJson() + "\n");
                response.set(http::field::content_type, "application/json");
                return response;
            }
            case Route::Metrics: {
                Response response = Plain(http::status::ok, version,
                                          MetricsText(latest->snapshot, MonotonicClock::now(), mServer.Version()));
                response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
                return response;
            }
            case Route::Events: {
                Response response = Plain(http::status::ok, version, "");
                response.set(http::field::content_type, "text/event-stream");
                return response;
            }
            case Route::Sd: {
                // Without any --sd-port there are no targets, so /sd answers 404 and not an empty
                // list.
                if (mServer.Sd().ports.empty()) {
                    return Plain(http::status::not_found, version, "No targets: serve runs without --sd-port\n");
                }
                Response response = Plain(http::status::ok, version, SdJson(latest->snapshot, mServer.Sd()) + "\n");
                response.set(http::field::content_type, "application/json");
                return response;
            }
            case Route::Health:
                // While the group socket is unbound, a health check gets 503.
                return latest->snapshot.bound
                           ? Plain(http::status::ok, version, "ok\n")
                           : Plain(http::status::service_unavailable, version, "the group socket is not bound\n");
            case Route::None: break;
        }
        return Plain(http::status::not_found, version, "Not found\n");
    }

    Response Page(unsigned version) {
        // A fresh nonce per page: the policy lets only scripts and styles carrying this nonce run,
        // and ServePage writes the same one into the page.
        const std::string nonce = Nonce();
        Response response{http::status::ok, version};
        CommonHeaders(response, "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
                                    "'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; "
                                    "form-action 'none'; frame-ancestors 'none'");
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.body() = ServePage(nonce);
        // prepare_payload sets Content-Length from the body.
        response.prepare_payload();
        return response;
    }

    void StartEvents(unsigned version) {
        // At the stream limit the client gets 503, and the connection closes after the write.
        if (mServer.streams >= mServer.Limits().eventStreams) {
            return Reply(Plain(http::status::service_unavailable, version, "Too many event streams\n"), false);
        }
        // The deadline is cleared before the stream is moved, so the long-lived event stream
        // carries no idle timeout.
        mStream.expires_never();
        // After this nothing is pending on the Connection, so it is destroyed when its handler
        // returns, which drops its counts; mHandedOver keeps Close off the moved stream until
        // then.
        mHandedOver = true;
        StartEventStream(std::move(mStream), mSource, mServer);
    }

    template <class Request>
    void Reply(Response response, const Request& request, bool keepAlive) {
        // HEAD keeps the Content-Length a GET would get while sending no body; content_length is
        // set after the clear so the clear cannot undo it.
        if (request.method() == http::verb::head) {
            const auto length = response.body().size();
            response.body().clear();
            response.content_length(length);
        }
        Reply(std::move(response), keepAlive);
    }

    void Reply(Response response, bool keepAlive) {
        response.keep_alive(keepAlive);
        // async_write needs the response to outlive the call; the member holds it until the next
        // Reply replaces it.
        mResponse = std::make_shared<Response>(std::move(response));
        // The write gets an idle deadline of its own, so a client that stops reading is cut off.
        mStream.expires_after(std::chrono::seconds(mServer.Limits().idleSeconds));
        http::async_write(mStream, *mResponse,
                          [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                              // After a write error or a reply without keep-alive the connection
                              // closes; otherwise the next request is read with a new parser.
                              if (error || !keepAlive) return self->Close();
                              self->Guarded([&] { self->Read(); });
                          });
    }

    void Close() {
        if (mHandedOver) return;  // the stream is the event stream's now
        beast::error_code ignored;
        // Shutting the send side first lets the peer see the end after the last response; errors
        // are ignored, since the socket may already be broken.
        mStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        mStream.close();
    }

    beast::tcp_stream mStream;
    HttpServer& mServer;
    Source mPeer;
    Source mSource;  // whose connections it counts among
    Counted mCounted;
    std::optional<CountedFrom> mCountedFrom;  // none while a trusted proxy's request is unread
    // The buffer can grow to 16384 bytes; bytes read past one request stay in it for the next
    // Read.
    beast::flat_buffer mBuffer{16384};
    // Optional so that Read can emplace a new parser for each request, and OnRead can release the
    // finished request.
    std::optional<http::request_parser<http::string_body>> mParser;
    std::shared_ptr<Response> mResponse;
    bool mHandedOver = false;
};
}  // namespace

// The shared_ptr made here is held only by the pending handlers, which keep the Connection alive
// from one step to the next.
void ServeConnection(tcp::socket socket, const Source& peer, HttpServer& server) {
    std::make_shared<Connection>(std::move(socket), peer, server)->Read();
}

}  // namespace tintcheck::tool
