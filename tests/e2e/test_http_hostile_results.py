"""Bad getwork replies (hostile_replies_case): a result that is null, or
whose data or target is missing or malformed."""

import hostile_replies_case


class HostileResults(hostile_replies_case.HostileRepliesCase):
    rows = hostile_replies_case.HOSTILE_WORK_REPLIES[
        hostile_replies_case.ENVELOPE_ROWS:]
