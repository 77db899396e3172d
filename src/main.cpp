// Entry point; the command table arrives with the command-line front end.
int main() { return 0; }
