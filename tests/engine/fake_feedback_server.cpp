/*
 * Runs a small HTTPS endpoint that plays the upload server for tests. httplib calls the POST
 * handler on its own threads, and handle() turns each body into an Attempt, takes the next
 * scripted answer and, for a 2xx status, keeps the records and the separate batches. The test
 * thread reads that state through the waits and the copying getters; mu_ guards it and cv_ signals
 * changes. Script answers before the requests they are meant for, since a request that finds the
 * queue empty gets a plain 200.
 */
#include "fake_feedback_server.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <httplib.h>
#include <zlib.h>

#include <stdexcept>

namespace lxfb_test {

// Walks the top-level tags without decoding them: field 1 seen after some other field starts the
// next message. With field numbers 1, 2, 3, 1, 2 the cut falls at the second 1, giving two
// batches. Batches found before a failure stay in `out`.
bool splitBatches(const std::string& body, std::vector<lxfb::upload::Batch>* out) {
    using google::protobuf::internal::WireFormatLite;
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()),
                                              static_cast<int>(body.size()));
    int begin = 0;
    bool sawOtherField = false;
    for (;;) {
        // The position is taken before the tag is read, so a cut leaves the tag in the next
        // message.
        const int at = in.CurrentPosition();
        const uint32_t tag = in.ReadTag();
        if (tag == 0 || WireFormatLite::GetTagFieldNumber(tag) == 1) {
            if (sawOtherField) {
                lxfb::upload::Batch batch;
                if (!batch.ParseFromArray(body.data() + begin, at - begin)) return false;
                out->push_back(std::move(batch));
                begin = at;
                sawOtherField = false;
            }
            // ReadTag() gives 0 for the end of input but also for a bad tag; only a position at
            // the end of the body means success.
            if (tag == 0) return at == static_cast<int>(body.size());
        } else {
            sawOtherField = true;
        }
        if (!WireFormatLite::SkipField(&in, tag)) return false;
    }
}

// Looks at the two gzip magic bytes, not at the Content-Encoding header, so plain bodies pass
// through unchanged.
std::string gunzipIfCompressed(const std::string& bytes) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
        static_cast<unsigned char>(bytes[1]) != 0x8b)
        return bytes;
    z_stream stream{};
    // 15 is the largest window; adding 32 lets zlib detect the header type.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) return std::string();
    std::string out;
    char chunk[65536];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int rc;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&stream);
    // Cut-off input ends the loop with Z_BUF_ERROR, so only a stream that reached its end yields
    // data.
    return rc == Z_STREAM_END ? out : std::string();
}

FakeFeedbackServer::FakeFeedbackServer(const std::string& cert, const std::string& key,
                                       const std::string& clientCa, size_t requestsPerConnection,
                                       const std::string& tls12Ciphers)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str(),
                                                   clientCa.empty() ? nullptr : clientCa.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("test server cannot load its certificate");
    if (!tls12Ciphers.empty()) {
        // The cipher list governs TLS 1.2 and below only; without the version cap a TLS 1.3
        // handshake would ignore it.
        SSL_CTX* ctx = server_->ssl_context();
        if (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_cipher_list(ctx, tls12Ciphers.c_str()) != 1)
            throw std::runtime_error("test server cannot set its TLS suites");
    }
    if (requestsPerConnection > 0) server_->set_keep_alive_max_count(requestsPerConnection);
    server_->Post("/lxfb/v1/batches", [this](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        int retryAfter = -1;
        std::string answer;
        handle(req.path, req.body, req.get_header_value("Content-Encoding"),
               req.get_header_value("X-Lxfb-Guid"), req.remote_port, &status, &answer, &retryAfter);
        res.status = status;
        if (retryAfter >= 0) res.set_header("Retry-After", std::to_string(retryAfter));
        if (!answer.empty()) res.set_content(answer, "application/x-protobuf");
    });
    // Binding here, before the thread starts, makes port() valid as soon as the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
    // Connections wait in the listen backlog until the accept loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeFeedbackServer::~FakeFeedbackServer() {
    // Comes first so that a request held in handle() ends now and not after its 20 s, which the
    // join would otherwise sit through.
    release();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeFeedbackServer::script(std::vector<ScriptedAnswer> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.assign(answers.begin(), answers.end());
}

void FakeFeedbackServer::release() {
    std::lock_guard<std::mutex> lock(mu_);
    // Stays set, so later answers with `hang` are not held either.
    released_ = true;
    cv_.notify_all();
}

void FakeFeedbackServer::handle(const std::string& path, const std::string& body,
                                const std::string& encoding, const std::string& guid,
                                int remotePort, int* status, std::string* answer, int* retryAfter) {
    std::unique_lock<std::mutex> lock(mu_);
    // Counted before a possible hang, so waitForArrivals() can see a request that is still being
    // held.
    ++arrivals_;
    cv_.notify_all();
    ScriptedAnswer scripted;
    if (!script_.empty()) {
        scripted = script_.front();
        script_.pop_front();
    }
    // The wait gives up mu_, so other requests and the test's own calls go on meanwhile.
    if (scripted.hang) cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });

    Attempt attempt;
    attempt.at = std::chrono::steady_clock::now();
    attempt.path = path;
    attempt.contentEncoding = encoding;
    attempt.guidHeader = guid;
    attempt.remotePort = remotePort;
    lxfb::upload::Batch batch;
    const std::string plain = gunzipIfCompressed(body);
    std::vector<lxfb::upload::Batch> parts;
    // Parsing back-to-back messages as one merges them: records add up, and batch_id keeps the
    // last value present. Bodies of 3 and 2 records give one batch of 5, while `parts` keeps the
    // two apart.
    if (!batch.ParseFromString(plain) || !splitBatches(plain, &parts)) {
        badBody_ = true;
        // Overrides the scripted status, so a malformed body is never stored.
        scripted.status = 400;
    }
    attempt.batchId = batch.batch_id();
    for (const auto& record : batch.records()) attempt.sequences.push_back(record.sequence());
    attempt.status = scripted.status;
    *status = scripted.status;
    *retryAfter = scripted.retryAfterSeconds;
    if (scripted.status >= 200 && scripted.status < 300) {
        lxfb::upload::BatchAck ack;
        ack.set_batch_id(batch.batch_id());
        ack.set_stored(static_cast<uint32_t>(batch.records_size()));
        ack.set_duplicates(0);
        *answer = ack.SerializeAsString();
        // Nothing is deduplicated: a batch sent twice after a 2xx shows up twice here and counts
        // twice in waitForRecords().
        for (const auto& record : batch.records()) records_.push_back(record);
        for (auto& part : parts) batches_.push_back(std::move(part));
    }
    attempts_.push_back(std::move(attempt));
    cv_.notify_all();
}

bool FakeFeedbackServer::waitForRecords(size_t count, std::chrono::milliseconds timeout) {
    // Counts run from the server's construction, and the condition is tested before sleeping, so
    // records that came earlier satisfy the wait at once.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

bool FakeFeedbackServer::waitForAttempts(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return attempts_.size() >= count; });
}

bool FakeFeedbackServer::waitForArrivals(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

std::vector<lxfb::upload::Record> FakeFeedbackServer::records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
}

std::vector<lxfb::upload::Batch> FakeFeedbackServer::batches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return batches_;
}

std::vector<Attempt> FakeFeedbackServer::attempts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return attempts_;
}

bool FakeFeedbackServer::sawBadBody() const {
    std::lock_guard<std::mutex> lock(mu_);
    return badBody_;
}

}  // namespace lxfb_test
