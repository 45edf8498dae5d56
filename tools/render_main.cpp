// Placeholder until the parser lands.
int main() { return 0; }
