/* The floor for byhostrename's run time: list every home's ByHost folder
 * and rename each property list so that the part before its extension is
 * the given identity. No checks beyond what renaming needs.
 * Usage: byhostrename_baseline USERS IDENTITY */
#include <dirent.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char* argv[]) {
    if (argc != 3) return 2;
    const char* users = argv[1];
    const char* identity = argv[2];
    DIR* top = opendir(users);
    if (!top) return 1;
    char folder[4096], from[4096], to[4096];
    struct dirent* home;
    while ((home = readdir(top))) {
        if (home->d_name[0] == '.') continue;
        if (snprintf(folder, sizeof folder, "%s/%s/Library/Preferences/ByHost", users,
                     home->d_name) >= (int)sizeof folder)
            continue;
        DIR* byhost = opendir(folder);
        if (!byhost) continue;
        struct dirent* file;
        while ((file = readdir(byhost))) {
            const char* name = file->d_name;
            const char* extension = strrchr(name, '.');
            if (!extension || strcmp(extension, ".plist") != 0) continue;
            const char* host = extension;
            while (host > name && host[-1] != '.') --host;
            const int base = (int)(host - name);
            if ((size_t)(extension - host) == strlen(identity) &&
                strncmp(host, identity, strlen(identity)) == 0)
                continue;
            if (snprintf(from, sizeof from, "%s/%s", folder, name) >= (int)sizeof from ||
                snprintf(to, sizeof to, "%s/%.*s%s%s", folder, base, name, identity, extension) >=
                    (int)sizeof to)
                continue;
            rename(from, to);
        }
        closedir(byhost);
    }
    closedir(top);
    return 0;
}
