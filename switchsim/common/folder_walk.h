// The folder walk: the simulated switch's folder found and opened from /
// down, one name at a time, each folder on the way checked before it is
// trusted.  Above raw file access; the mapping and init open the folder
// through it.
#ifndef SWITCHSIM_COMMON_FOLDER_WALK_H
#define SWITCHSIM_COMMON_FOLDER_WALK_H

struct stat;

namespace sim {
namespace detail {

// Whether a file or folder is root's or this user's.
bool trusted_owner(const struct stat &st);
// A folder (or a link) on the way to dir, at `shown`: whoever may change it
// may swap everything below it, so it must be root's or the user's, and
// nobody else may write it unless it is sticky.  False after a message
// naming it ("DIR lies below SHOWN, which ...").  Also for the folders above
// a file that decides what runs (exec of a program of another machine).
bool above_is_safe(const char *dir, const char *shown, const struct stat &st, bool link);

// Opens dir for use as a switch's folder, one name at a time from / down,
// as a path is checked before it is trusted: every folder on the way is
// root's or the user's and writable by nobody else unless sticky (a link on
// the way is followed only when it is root's or the user's), and the
// folder itself is a folder (not a link to one) of this user that no one
// else may write.  Each folder is opened relative to the one above it, so
// nothing can be swapped between the check and the use.  Missing folders
// are made (mode 0700) when create.  -1 with errno after a message;
// ENOENT (no message) when it is missing.
int open_folder(const char *dir, bool create);

}  // namespace detail
}  // namespace sim

#endif
