// The floor of a start for a program of the tool's kind (bench/startup.sh):
// a C++ hello world that writes with iostreams, built and linked as the tool
// is (bench/CMakeLists.txt).

#include <iostream>

int main() { std::cout << "hello\n"; }
