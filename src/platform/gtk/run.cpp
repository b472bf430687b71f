namespace linkhaven::platform {
void run() {}
}  // namespace linkhaven::platform
