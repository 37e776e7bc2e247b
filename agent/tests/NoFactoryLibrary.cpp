// A shared library without the controller factory, for the agent's fall-back test.
extern "C" int ostrel_test_not_a_controller()
{
    return 0;
}
