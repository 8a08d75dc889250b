// Files written without a sync. The graph is a cache of the source, so an
// in-place update does not wait for the disk (fdatasync costs milliseconds,
// more than the update's own writes): LMDB commits with MDB_NOSYNC and the
// seal is written without a sync. Until the system restarts nothing is lost,
// since every process reads the kernel's page cache. A power cut or a crash
// of the system may leave any mix of old and new pages, so such a file is
// marked first, durably and once per boot: a small file beside the database,
// "<stem>.nosync", holding the boot id (/proc/sys/kernel/random/boot_id) of
// the system that wrote it. A marker that names another boot means the file
// may be torn: an update rebuilds it, and a reader trusts only what it
// checks itself (every page against its seal; a file without a seal is not
// read). A write that syncs the whole file (a full run renaming a new file
// into place) removes the marker.
//
// VEXLIN_TEST_BOOT_ID, when set, is taken as the boot id instead of the
// kernel's: it exists for tests, which pretend a restart by changing it.
#pragma once

#include <string>

namespace vexlin {

enum class Durability { kSynced, kUnsynced };

// The boot id of the running system ("" when it cannot be read).
std::string current_boot_id();

// The marker's path beside a database.
std::string unsynced_marker_path(const std::string& db_path);

// Makes sure the marker beside db_path names this boot, durably (written and
// synced only when it does not already). False when it could not be written
// (the caller must then sync its writes).
bool mark_unsynced(const std::string& db_path);

// True when the marker beside db_path names another boot than this one: the
// file was written without a sync before the system restarted.
bool unsynced_before_restart(const std::string& db_path);

// Removes the marker once the file is durable as a whole. Best effort: a
// marker that outlives its file costs one rebuild at most.
void clear_unsynced_mark(const std::string& db_path);

}  // namespace vexlin
