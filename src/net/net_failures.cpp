/*
 * Ties each byte-stream failure to the exception type and text it is thrown with, so that a caller
 * names only the enumerator and the shared raiseFrom does the rest.
 */
#include "net/net_failures.h"

namespace vexlor {
namespace {

// The byte streams' table, in the order of `NetFailure`.
constexpr FixedFailure<NetFailure> kNetFailures[] = {
    {NetFailure::kReadTimedOut, raiseAs<EIdReadTimeout>, u"Read timed out."},
    {NetFailure::kTlsCouldNotStart, raiseAs<EIdTLSHandshakeFailed>,
     u"The TLS library could not start."},
    {NetFailure::kTlsClosedInHandshake, raiseAs<EIdTLSHandshakeFailed>,
     u"The server closed the connection during the TLS handshake."},
    {NetFailure::kNoVerifiedCertificate, raiseAs<EIdTLSCertificateRejected>,
     u"The server presented no certificate that verifies."},
};
// Checked while compiling, so a table out of step with the enum stops the build.
static_assert(listsInOrder(kNetFailures), "kNetFailures must list every NetFailure in its order");

}  // namespace

void raise(NetFailure text) { raiseFrom(kNetFailures, text); }

}  // namespace vexlor
