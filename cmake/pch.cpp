// The object the precompiled headers of the library are made with; it holds
// nothing of its own.
