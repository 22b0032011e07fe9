// Share log: one comma-separated line per share outcome, written to the
// stream opened by "--sharelog" (`sharelog_file`, under `sharelog_lock`).
#pragma once

struct work;

// Writes the line for one share; nothing when there is no share log.
void sharelog(const char *disposition, const struct work *work);
