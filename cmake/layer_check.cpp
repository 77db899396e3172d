// The layer checks link a layer's objects with those of the layers it may
// use and nothing else; linking is the whole check.
int main() { return 0; }
