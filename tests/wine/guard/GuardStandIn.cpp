// guard_stand_in: a program that is not TamoWatch's, put in the place of one of its helpers; it does
// nothing and ends with exit code 0, whatever it is asked.
int main() {
    return 0;
}
