/*
 * Reads the server's lines in a loop until a final reply, passing the earlier ones through
 * BurnProgress to the reporter. An interrupt ends a read without a line; progress.started() then
 * decides between cancelling the wait and warning the user.
 */
#include "BurnWatch.h"

#include "ExitCode.h"
#include "Interrupt.h"
#include "ServerLine.h"

BurnOutcome watchBurn(ProtocolClient& client, BurnProgress& progress, Reporter& reporter)
{
    bool cancelSent = false;
    bool warned = false;
    for (;;) {
        std::string line;
        Connection::Read r = client.connection().readLine(line, std::chrono::milliseconds(-1), true);
        if (r == Connection::Read::Interrupted) {
            Interrupt::take();
            // While a cancel is pending and no disc has started, further interrupts change
            // nothing. If a disc starts after all, the next one gives the warning.
            if (!progress.started() && !cancelSent) {
                client.sendLine("noop");
                cancelSent = true;
                reporter.report(Event("cancelling").set("text", "Cancelling the wait..."));
            } else if (progress.started() && !warned) {
                warned = true;
                reporter.report(Event("cancelling")
                                    .set("text", "The server is writing the disc and cannot stop now; press Ctrl-C again to "
                                                 "leave it finishing alone."));
            } else if (progress.started()) {
                throw ClientError(exitCancelled, "left the server writing the disc");
            }
            continue;
        }
        if (r != Connection::Read::Line)
            throw ClientError(exitConnection, "the server closed the connection before the end of the job");
        ServerLine parsed = ServerLine::parse(line);
        if (!parsed.final()) {
            for (const Event& e : progress.feed(line, BurnProgress::Clock::now()))
                reporter.report(e);
            continue;
        }
        BurnOutcome outcome;
        outcome.reply.ok = parsed.kind == ServerLine::Kind::Ok;
        outcome.reply.text = parsed.text;
        if (cancelSent) {
            // The server reads the cancelling line as the next command and answers it.
            try {
                // This takes the extra reply off the connection; a failure here is ignored because
                // the job's own result is already known.
                client.readReply({}, std::chrono::milliseconds(10000));
            } catch (const ClientError&) {
            }
            // The cancel can arrive too late: a job that still succeeded is not reported as
            // cancelled.
            outcome.cancelled = !outcome.reply.ok;
        }
        return outcome;
    }
}
