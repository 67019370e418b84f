# Empty dependencies file for streambench64.
# This may be replaced when dependencies are built.
