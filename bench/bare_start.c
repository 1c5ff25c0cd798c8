/* The start-up yardstick: what the tool does on a path where nothing exists,
 * written in C. It looks at the name, prints the message line and ends with
 * status 1; it is linked with LZO as the tool is, which it would call for a
 * map that exists.
 *
 *   bare-start PATH
 */
#include <lzo1x.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct stat info;
  if (argc < 2) return 2;
  if (lstat(argv[1], &info) != 0) {
    static const char head[] = "quorvex: ";
    static const char tail[] = ": Source file not found.\n";
    const struct iovec line[] = {
        {(void*)head, sizeof head - 1}, {argv[1], strlen(argv[1])}, {(void*)tail, sizeof tail - 1}};
    return writev(STDERR_FILENO, line, 3) < 0 ? 2 : 1;
  }
  return lzo_init() == LZO_E_OK ? 0 : 2;
}
