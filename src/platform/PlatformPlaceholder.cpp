// The platform interfaces are mostly headers; this keeps the library non-empty.
namespace diruzu::platform {
int platformLibraryAnchor = 0;
}
