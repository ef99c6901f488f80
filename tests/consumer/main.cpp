/*
 * Exits with 0 when a success value and "snap" behave as expected.
 */
#include <CRoError.h>
#include <CRoString.h>

int main()
{
    CRoError err = CRoError::Success();
    CRoString text("snap");
    return (!err.IsError() && text.Length() == 4) ? 0 : 1;
}
