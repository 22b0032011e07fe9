"""Bad getwork replies (hostile_replies_case): a failed status, a body that
is not JSON or empty, and envelopes without a result or with an error."""

import hostile_replies_case


class HostileEnvelopes(hostile_replies_case.HostileRepliesCase):
    rows = hostile_replies_case.HOSTILE_WORK_REPLIES[
        :hostile_replies_case.ENVELOPE_ROWS]
