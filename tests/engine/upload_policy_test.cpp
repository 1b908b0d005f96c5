// What each answer means, and the retry schedule.
#include <gtest/gtest.h>

#include "batch_body.h"
#include "upload_policy.h"

namespace lxfb {
namespace {

TEST(UploadPolicy, AnswersAreClassified) {
    struct Case {
        long status;
        AnswerKind kind;
    };
    // Client errors drop the batch, as repeating it would not help, except 408 and 429, which ask
    // for a later attempt. Redirects, server errors and status 0 are retried.
    const Case cases[] = {
        {200, AnswerKind::kDelivered}, {204, AnswerKind::kDelivered}, {400, AnswerKind::kDrop},
        {401, AnswerKind::kDrop},      {404, AnswerKind::kDrop},      {413, AnswerKind::kDrop},
        {408, AnswerKind::kRetry},     {429, AnswerKind::kRetry},     {500, AnswerKind::kRetry},
        {503, AnswerKind::kRetry},     {599, AnswerKind::kRetry},     {302, AnswerKind::kRetry},
        {0, AnswerKind::kRetry},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind, classifyHttpStatus(c.status)) << c.status;
}

TEST(UploadPolicy, BackoffDoublesFromOneSecondToFiveMinutesWithJitter) {
    struct Case {
        int failures;
        long lowMs;
        long highMs;
    };
    const Case cases[] = {{1, 500, 1000},      {2, 1000, 2000},      {3, 2000, 4000},
                          {9, 128000, 256000}, {10, 150000, 300000}, {60, 150000, 300000}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.lowMs, retryDelay(c.failures, 0.0, -1).count()) << c.failures;
        EXPECT_EQ(c.highMs, retryDelay(c.failures, 1.0, -1).count()) << c.failures;
    }
}

TEST(UploadPolicy, RetryAfterWinsAndIsCapped) {
    // The server's seconds are used as they are, whatever the failure count and jitter, up to one
    // hour.
    EXPECT_EQ(7000, retryDelay(1, 0.5, 7).count());
    EXPECT_EQ(7000, retryDelay(12, 0.5, 7).count());
    EXPECT_EQ(3600000, retryDelay(1, 0.5, 999999).count());
    // Zero counts as no wish at all; otherwise it would mean retrying without a pause.
    EXPECT_EQ(retryDelay(3, 0.5, -1), retryDelay(3, 0.5, 0));
    // An unreachable server is probed every 2.5 to 5 s however long it is away.
    EXPECT_EQ(2500, retryDelay(30, 0.0, -1, kMaxUnreachableRetryDelay).count());
    EXPECT_EQ(5000, retryDelay(30, 1.0, -1, kMaxUnreachableRetryDelay).count());
    // The server's 7 s also override the lower 5 s cap.
    EXPECT_EQ(7000, retryDelay(30, 0.5, 7, kMaxUnreachableRetryDelay).count());
}

}  // namespace
}  // namespace lxfb
