"""Local HTTPS stand-ins for the user service and the file service, for tests."""
