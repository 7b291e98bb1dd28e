#pragma once
// The one point where every part of the client tells a user interface about
// progress, status changes and failures. The console program has no user
// interface, so by default the events are dropped; a front end (or a test)
// installs a sink to receive them.
#include <string>
#include "scan/ScanEventSink.h"

namespace Varmel {
namespace Sync {

// Event codes 0 to 30; they carry no names (4 message, 7 login refused,
// 8 device session timed out, 10-13 progress, 14/15 transfer start/end,
// 16 status changed, ...).
typedef int uiEventType;

// Past the codes a user interface knows, for the console's own lines, each
// posted by the sync worker at every login it makes:
// - the server refused the account or its password: the message names the
//   account;
// - the login found no working server (no connection, no usable answer): the
//   message is the server address, a line feed and the cause;
// - the login was accepted: the message is the server address; this ends an
//   earlier failure.
// The level of a failure is the number of seconds until the worker tries
// again, or NO_LOGIN_RETRY when it does not try before the program restarts.
const uiEventType LOGIN_REFUSED_EVENT = 31;
const uiEventType LOGIN_ACCEPTED_EVENT = 32;
const uiEventType SERVER_UNREACHABLE_EVENT = 33;
const int NO_LOGIN_RETRY = -1;

// Selective sync, posted once until the server's answer changes:
// - an entry of the list names no folder of the server and is left out: the
//   message is the entry, and for an entry without a leading "/" a line
//   feed and the path it may have meant (the account's folder and the entry);
// - no entry names a folder of the server, so nothing is synced: the message
//   is the list, entries separated by "|", and the level the seconds until
//   the worker asks again.
const uiEventType CHOSEN_FOLDER_LEFT_OUT_EVENT = 34;
const uiEventType NO_CHOSEN_FOLDER_EVENT = 35;
// LINKED_FOLDER_EVENT (36), posted by the scan and the worker: see scan/ScanEventSink.h.
// A local change that waits because the server's answers about its file
// disagree: the look right before the upload describes a version of the file
// that the server's list of changes does not bring, not even after it was
// asked to send the file's record again. Posted once per file until the
// change goes up or another version of the file comes down; the message is
// the file's path below the sync root ("My Files/Docs/a.txt").
const uiEventType ANSWERS_DISAGREE_EVENT = 37;
// An upload in pieces that the server keeps cutting off (it refuses a later
// piece after taking in the ones before, as when another machine's upload of
// the same file starts it anew): it waits longer before each new try. Posted
// once per file until its upload lands or another version of it comes down;
// the message is the file's path below the sync root, the level the seconds
// until the next try.
const uiEventType UPLOAD_CUT_EVENT = 55;
// FOLDER_BACK_EVENT (39), posted by the scan: see scan/ScanEventSink.h.
// A selective-sync entry posted as left out names a folder of the server now
// and is synced: the message is the entry. Posted once, when it is found.
const uiEventType CHOSEN_FOLDER_FOUND_EVENT = 40;
// The delete-approval request last posted (event 6) is over: the message
// says why (the held deletions no longer wait, or they go to the server and
// why they may), the level is the number of them that go now (0: none).
const uiEventType DELETE_APPROVAL_ENDED_EVENT = 41;
// A folder removed here comes back because another machine saved into it
// on the server meanwhile: what the server pass brings into it, or what the
// look right before its removal finds there, keeps it. Posted once per
// removal of the topmost folder removed here (not again while it waits), and
// never for what a first sync brings; the message is its path below the sync
// root ("My Files/D"), the level how many items come back in it, the flag
// whether the removal of the rest of what it held waits for delete approval.
const uiEventType FOLDER_COMES_BACK_EVENT = 44;
// A conflict copy was made: the message is the copy's path below the sync
// root, a line feed and the path of the file or folder it was made for; the
// level says why (ConflictCopyReason). Posted once per copy.
const uiEventType CONFLICT_COPY_EVENT = 45;
enum ConflictCopyReason
{
    // The server's version is in the copy, the local file stays:
    // the local file changed since the last sync (or a change of it waits to
    // be sent), and the server's version changed too;
    CHANGED_ON_BOTH_SIDES = 0,
    // a local file of that name that was never synced stood there;
    NEVER_SYNCED_HERE = 1,
    // another machine's upload crossed the one this client sent;
    UPLOADS_CROSSED = 2,
    // the local file cannot be written;
    LOCAL_FILE_READ_ONLY = 3,
    // the local file spells the name otherwise (another case, say).
    NAME_SPELT_OTHERWISE = 4,
    // The item is read-only on the server: the local edit is in the copy, the
    // server's version back in place.
    EDIT_OF_READ_ONLY_ITEM = 5,
    // A local item stood where the server has one of the other kind: the
    // local item is the copy (a folder keeps syncing under that name).
    LOCAL_FILE_IN_THE_WAY = 6,
    LOCAL_FOLDER_IN_THE_WAY = 7
};
// The looks before removals (RemovalPass), each posted once until the looks
// of the sync folder come as usual again:
// - three looks in a row took longer than a look may be old, and removals
//   go with the youngest of them: the message is the sync folder's local
//   name ("My Files"), a line feed and how many milliseconds a look may
//   take on this link; the level is the milliseconds the last one took;
// - a look could not be read, and the sync folder's removals wait for a
//   later pass: the message is the sync folder's local name.
const uiEventType LOOKS_STALL_EVENT = 60;
const uiEventType LOOK_FAILED_EVENT = 61;
// An upload in pieces that the server stored with other bytes than were
// sent, three sends in a row (another machine's upload of the same file
// gathered into it, say): the file is sent no more over them, stays as it
// is, and the server's version comes down beside it. Posted once, when the
// third send was found so; the message is the file's path below the sync
// root, the level the number of sends.
const uiEventType SENDS_NOT_STORED_EVENT = 50;
// The server's checksum, which tells two versions of one size and second
// apart and an upload in pieces stored as sent from one that was not, cannot
// be used: posted once per run each.
// - its answers are in a form the client cannot read: the message is the
//   first such answer (cut after 72 characters);
// - none of its answers ever named bytes as the client reckons them (a file
//   fetched right after an answer held other bytes): the message is the
//   server's address.
const uiEventType CHECKSUM_UNREADABLE_EVENT = 51;
const uiEventType CHECKSUM_OTHERWISE_EVENT = 52;

// Hands the event to the installed sink; does nothing when none is installed.
// Safe to call from any thread.
void uiPostEvent(uiEventType code, const std::string& message, int level, bool flag);

// Installs the sink that receives every later event (nullptr drops them
// again). Returns once no thread is still inside the previous sink, so the
// caller may destroy it afterwards.
void setUiEventSink(ScanEventSink* sink);

// A scan sink that forwards to uiPostEvent, for the folder scans the worker
// starts, so that scan progress reaches the same hook.
ScanEventSink& uiEventHook();

} // namespace Sync
} // namespace Varmel
