// A service program that never starts: it ends at once, before it ever reaches the service
// manager, as a broken build of the agent would. The installer tests put it in a newer package
// to see a failed upgrade.
int main() { return 1; }
