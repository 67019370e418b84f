# Empty dependencies file for tamo_client.
# This may be replaced when dependencies are built.
