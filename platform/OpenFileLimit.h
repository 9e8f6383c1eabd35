#pragma once

namespace kvx {

// Raises this process's limit of open files to the most the system allows
// it (the hard limit): a desktop login often gives 1,024, which many web
// clients and the program's own files together can reach. Returns the
// limit in force afterwards.
long raiseOpenFileLimit();

} // namespace kvx
