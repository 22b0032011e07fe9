// The "save" command: the running configuration written to a file that
// the client names (or the default file). Only a regular file is ever
// replaced: a name that holds anything else (a FIFO, a device, a
// directory, a symbolic link, wherever it points) is refused and left as
// it is. The file is written under a temporary name in the same folder,
// readable by its owner only (it holds the pools' passwords), and renamed
// over the name at the end, so a failed save leaves the old file whole.
#include "api/commands.h"

#include "engine/settings/config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// "dir/.name.XXXXXX" beside name. The folder takes names of some longest
// length; the name is cut short in the temporary one so that every name
// the folder takes can be saved (mkostemp makes the cut ones differ).
static std::string temporary_name(const std::string &name)
{
	size_t slash = name.rfind('/');
	std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
	std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
	long longest = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
	if (longest < 0)
		longest = NAME_MAX;
	const size_t around = strlen(".") + strlen(".XXXXXX");
	if ((size_t)longest > around && base.size() > (size_t)longest - around)
		base.resize((size_t)longest - around);
	return dir + "." + base + ".XXXXXX";
}

// Nothing at the name yet, or a regular file; a symbolic link is judged
// itself, not what it points at.
static bool name_takes_a_save(const std::string &name)
{
	struct stat st;
	if (lstat(name.c_str(), &st) == 0)
		return S_ISREG(st.st_mode);
	return errno == ENOENT;
}

bool save_config_file(const std::string &name)
{
	if (name.empty() || name.back() == '/' || !name_takes_a_save(name))
		return false;
	std::string tmp = temporary_name(name);
	int fd = mkostemp(tmp.data(), O_CLOEXEC);
	if (fd < 0)
		return false;
	FILE *file = fdopen(fd, "w");
	if (!file) {
		close(fd);
		unlink(tmp.c_str());
		return false;
	}
	write_config(file);
	bool written = fflush(file) == 0 && !ferror(file) && fsync(fileno(file)) == 0;
	written = fclose(file) == 0 && written;
	// Asked again just before the rename: something may have taken the
	// name while the file was written.
	if (!written || !name_takes_a_save(name) || rename(tmp.c_str(), name.c_str()) != 0) {
		unlink(tmp.c_str());
		return false;
	}
	return true;
}

void dosave(api_reply *reply, char *param, bool isjson, char)
{
	std::string name;
	if (param && *param) {
		name = param;
	} else {
		char buf[PATH_MAX];
		default_save_file(buf, sizeof(buf));
		name = buf;
	}
	if (!save_config_file(name)) {
		message(reply, 43, 0, name.c_str(), isjson);
		return;
	}
	message(reply, 44, 0, name.c_str(), isjson);
}
